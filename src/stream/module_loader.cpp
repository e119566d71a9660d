#include "stream/module_loader.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

namespace tapestamp {
namespace {

// The directory of the running executable, resolved through every link, with its slash.
std::string executable_dir() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return {};
  }
  std::string dir(path, static_cast<std::size_t>(n));
  return dir.substr(0, dir.rfind('/') + 1);
}

struct loaded_module {
  const void* table = nullptr;
  std::string error;
};

// Modules asked for so far in this process, by file name.
std::map<std::string, loaded_module>& modules() {
  static std::map<std::string, loaded_module> opened;
  return opened;
}

loaded_module open_module(const char* file_name, const char* entry) {
  loaded_module result;
  std::string path;
  for (const bool installed : {false, true}) {
    std::string candidate = module_path(file_name, installed);
    struct stat status {};
    if (!candidate.empty() && ::stat(candidate.c_str(), &status) == 0) {
      path = std::move(candidate);
      break;
    }
  }
  if (path.empty()) {
    result.error = std::string(file_name) + " not found beside " + executable_dir();
    if (!result.error.empty() && result.error.back() == '/') {
      result.error.pop_back();
    }
    return result;
  }
  // The handle stays open for the rest of the process: the table points into the module.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    result.error = reason != nullptr ? reason : path + ": cannot be loaded";
    return result;
  }
  using entry_function = const void* (*)();
  // POSIX guarantees that a dlsym() result can be used as a function pointer.
  const auto function = reinterpret_cast<entry_function>(::dlsym(handle, entry));
  if (function == nullptr) {
    result.error = path + ": no " + entry;
    return result;
  }
  result.table = function();
  if (result.table == nullptr) {
    result.error = path + ": " + entry + " gave no table";
  }
  return result;
}

}  // namespace

std::string module_path(const char* file_name, bool installed) {
  const std::string dir = executable_dir();
  if (dir.empty()) {
    return {};
  }
  return dir + (installed ? "../lib/tapestamp/" : "") + file_name;
}

const void* load_module(const char* file_name, const char* entry, std::string* err) {
  auto [at, inserted] = modules().try_emplace(file_name);
  if (inserted) {
    at->second = open_module(file_name, entry);
  }
  if (at->second.table == nullptr && err != nullptr) {
    *err = at->second.error;
  }
  return at->second.table;
}

}  // namespace tapestamp
