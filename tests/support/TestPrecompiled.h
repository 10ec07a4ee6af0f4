#pragma once

// Headers nearly every test includes. They are compiled once for the whole suite and
// reused by each test, which more than halves the time a cold build of the tests takes.
#include <QtTest/QtTest>

#include <QApplication>
#include <QFuture>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
