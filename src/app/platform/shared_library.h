#pragma once

#include <memory>
#include <string>

// A shared library loaded at run time (dlopen, LoadLibrary), for optional
// vendor libraries that the program must start without. Plain C++, one
// file per system.
namespace lumetra::platform {

class SharedLibrary {
public:
    // `file` is a path, or a bare name that the system looks up its own way
    // (on Windows only in the system folder, never the working folder).
    // nullptr when it cannot be loaded.
    static std::unique_ptr<SharedLibrary> load(const std::string& file);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The exported function `name`, or nullptr.
    void* symbol(const char* name) const;

private:
    explicit SharedLibrary(void* handle) : _handle(handle) {}
    void* _handle;
};

}  // namespace lumetra::platform
