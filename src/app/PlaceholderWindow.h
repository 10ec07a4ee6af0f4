#pragma once

#include <QMainWindow>

// The main window until the real shell takes its place.
class PlaceholderWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QWidget* parent = nullptr);
};
