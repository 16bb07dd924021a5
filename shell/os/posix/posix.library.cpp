// Shared libraries loaded at run time.
#include <dlfcn.h>

#include "shell/os.hpp"

namespace shell::os {

Result<Library> Library::load(std::initializer_list<const char*> names) {
    std::string last = "no library named";
    for (const char* name : names) {
        if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return Library(handle);
        const char* text = ::dlerror();
        last = text ? text : std::string("cannot load ") + name;
    }
    return error(last);
}

void* Library::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace shell::os
