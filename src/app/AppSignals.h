#pragma once

class QWidget;

namespace AppSignals
{
// SIGTERM and SIGINT end the event loop normally (settings and logs are saved on the way
// out) instead of killing the process.
void quitOnTermination();
// With BRIVEL_SCREENSHOT=path in the environment, saves a picture of `window` there once
// it is shown and settled. Used by the smoke test and to check the interface by eye.
void screenshotWhenAsked(QWidget* window);
} // namespace AppSignals
