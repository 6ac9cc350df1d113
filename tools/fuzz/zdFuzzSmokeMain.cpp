// Runs a fuzz target's harness once over every file of the folders (or the
// files) named on the command line, without libFuzzer: the smoke run of the
// normal test build. A harness that aborts or trips a sanitizer on an input
// fails the run; the input being run is printed first, so the failing one
// is the last named.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);
// Optional, as with libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* aArgc, char*** aArgv);

namespace {

bool ReadFile(const std::filesystem::path& aPath, std::vector<uint8_t>& aBytes) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) return false;
  aBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <seed folder or file>...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (std::filesystem::is_regular_file(path, error)) {
      inputs.push_back(path);
    }
    if (error) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
      return 2;
    }
  }
  // A folder with no seed would make the run pass having tested nothing.
  if (inputs.empty()) {
    std::fprintf(stderr, "no input found\n");
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  // The empty input first: every harness must take it.
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(""), 0);
  std::vector<uint8_t> bytes;
  for (const auto& input : inputs) {
    if (!ReadFile(input, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
      return 2;
    }
    std::fprintf(stderr, "%s\n", input.string().c_str());
    // A copy of its own, so that a read past its end is a sanitizer report.
    std::vector<uint8_t> data(bytes);
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::fprintf(stderr, "%zu inputs run\n", inputs.size() + 1);
  return 0;
}
