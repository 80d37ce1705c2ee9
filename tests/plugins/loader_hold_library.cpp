// A library whose start holds the dynamic loader: while it loads, it writes
// one byte to the pipe whose descriptor CV_TEST_LOADER_STARTED_FD names, and
// then waits for one byte on the pipe of CV_TEST_LOADER_RELEASE_FD. The
// thread that loads it holds the loader's lock all that time.
#include <unistd.h>

#include <cstdlib>

namespace {

int DescriptorOf(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? std::atoi(value) : -1;
}

__attribute__((constructor)) void HoldTheLoader() {
  const int started = DescriptorOf("CV_TEST_LOADER_STARTED_FD");
  const int release = DescriptorOf("CV_TEST_LOADER_RELEASE_FD");
  if (started < 0 || release < 0) return;
  char byte = 1;
  if (::write(started, &byte, 1) != 1) return;
  while (::read(release, &byte, 1) < 0) {
  }
}

}  // namespace
