/*
 * Runs the commands that live in shared objects: it works out a module's file, loads it on first
 * use, looks up the entry point and calls it with the command's arguments. The handles stay in one
 * static map, so entry points of the same module share a single load. Failures are thrown as
 * std::runtime_error.
 */
#include "cli/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <stdexcept>

namespace {

// The directory of the running executable, with a trailing slash.
std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    // readlink adds no terminating null, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find the plimo-cli executable's directory");
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

// The module's file: beside the executable (the build tree), else where the install puts it
// (PLIMO_CLI_INSTALLED_MODULES, relative to the executable's directory, e.g. ../lib/plimo).
std::string ModuleFile(const char* name)
{
    const std::string base = std::string("plimo-cli-") + name + ".so";
    const std::string beside = ExecutableDirectory() + base;
#ifdef PLIMO_CLI_INSTALLED_MODULES
    const std::string installed = ExecutableDirectory() + PLIMO_CLI_INSTALLED_MODULES "/" + base;
    // With neither file present the path beside the executable is returned, and the load error
    // names that one.
    if (::access(beside.c_str(), F_OK) != 0 && ::access(installed.c_str(), F_OK) == 0)
        return installed;
#endif
    return beside;
}

}  // namespace

void* CliModuleSymbol(const char* name, const char* symbol)
{
    static std::map<std::string, void*> loaded;  // never closed: their code runs until exit
    // A reference into the map, so the handle is stored by the assignment below. A failed load
    // leaves it null and a later call tries again.
    void*& handle = loaded[name];
    const std::string file = ModuleFile(name);
    if (!handle) {
        // RTLD_NOW makes unresolved functions fail here, where the error can be reported, and not
        // in the middle of a command.
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw std::runtime_error("cannot load '" + file + "': " + ::dlerror());
    }
    void* address = ::dlsym(handle, symbol);
    if (!address)
        throw std::runtime_error("'" + file + "' has no " + symbol);
    return address;
}

int RunListenInModule(const CommandArgs& args)
{
    return CliModuleFunction<decltype(PlimoCliListen)>("bus", "PlimoCliListen")(args);
}

int RunSendInModule(const CommandArgs& args)
{
    return CliModuleFunction<decltype(PlimoCliSend)>("bus", "PlimoCliSend")(args);
}

int RunEvaluateInModule(const CommandArgs& args)
{
    return CliModuleFunction<decltype(PlimoCliEvaluate)>("evaluate", "PlimoCliEvaluate")(args);
}

int RunAdaptInModule(const CommandArgs& args)
{
    return CliModuleFunction<decltype(PlimoCliAdapt)>("evaluate", "PlimoCliAdapt")(args);
}
