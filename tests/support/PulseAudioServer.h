#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// A PulseAudio server of the test's own with one null sink: a sound output that plays
// into nothing, so players advance as on a desktop. It listens on $XDG_RUNTIME_DIR/pulse
// (the test's private runtime folder), where Qt Multimedia looks by itself; it must
// start before the test's first player. Stopped by its own pid when the object goes.
class PulseAudioServer final
{
public:
    PulseAudioServer() = default;
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    bool start();
    void stop();
    QString error() const { return m_error; }

private:
    QString m_error;
    std::unique_ptr<QProcess> m_process;
};
