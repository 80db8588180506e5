// Temporary files and directories of the tests, under TMPDIR when it is set
// (else /tmp), so a run can be kept off a small or shared /tmp.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tw::test {

// The directory temporary files go to.
inline std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// A path template "<TempRoot>/<prefix>-XXXXXX" for mkdtemp and mkstemp.
inline std::string TempTemplate(const std::string& prefix) {
  return TempRoot() + "/" + prefix + "-XXXXXX";
}

// A new directory "<TempRoot>/<prefix>-XXXXXX"; empty when none can be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string path = TempTemplate(prefix);
  return ::mkdtemp(path.data()) != nullptr ? path : std::string();
}

// A new file open for reading and writing that goes away when closed, as
// std::tmpfile gives, but under TempRoot.
inline std::FILE* TempFile() {
  std::string path = TempTemplate("tw-file");
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return nullptr;
  ::unlink(path.c_str());
  std::FILE* f = ::fdopen(fd, "w+");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace tw::test
