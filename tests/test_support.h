#pragma once

#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace lumetra::test {

// Points HOME at a fresh temporary folder for the life of the object and
// restores the previous value afterwards.
class ScopedHome {
public:
    ScopedHome() {
        if (const char* old = std::getenv("HOME")) old_ = old;
        setenv("HOME", dir_.path().toUtf8().constData(), 1);
    }
    ~ScopedHome() { setenv("HOME", old_.c_str(), 1); }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    std::string old_;
};

}  // namespace lumetra::test
