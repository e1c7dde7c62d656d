#include "app/platform/shared_library.h"

#include <dlfcn.h>

namespace lumetra::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::load(const std::string& file) {
    // RTLD_LOCAL: a vendor library's own symbols stay out of the program's.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() {
    ::dlclose(_handle);
}

void* SharedLibrary::symbol(const char* name) const {
    return ::dlsym(_handle, name);
}

}  // namespace lumetra::platform
