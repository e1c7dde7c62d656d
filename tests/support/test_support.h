#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lumetra::test {

// A file's bytes; a file that cannot be read fails the test.
inline QByteArray read_all(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

inline void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Points HOME at a fresh temporary folder for the life of the object and
// restores the previous value afterwards.
class ScopedHome {
public:
    ScopedHome() {
        if (const char* old = std::getenv("HOME")) _old = old;
        setenv("HOME", _dir.path().toUtf8().constData(), 1);
    }
    ~ScopedHome() { setenv("HOME", _old.c_str(), 1); }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    std::string _old;
};

// Runs `work` on a thread with a 256 KiB stack and waits for it: code that
// recursed once per level of its input would overflow there.
template <typename Work>
void run_with_small_stack(Work&& work) {
    std::unique_ptr<QThread> thread(QThread::create(std::forward<Work>(work)));
    thread->setStackSize(256 * 1024);
    thread->start();
    thread->wait();
}

// Sets an environment variable for the life of the object and restores the
// previous value (or its absence) afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (_old) {
            setenv(_name, _old->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* _name;
    std::optional<std::string> _old;
};

}  // namespace lumetra::test
