// Prints what segment layouts cost on a file: the CPU seconds of encoding it
// as the packed writer would (segments one after another on one thread) and
// the size of the joined stream, each against the first layout given.
//
//   velazip_segment_layouts FILE LAYOUT...
//
// A LAYOUT is PRESET:LARGEST[:SMALLEST[:WANTED]] in KiB (SMALLEST defaults to
// LARGEST, WANTED to 1), for instance 4096:12288 or 1024:3072:512:16.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/lzma2_segment.h"

namespace {

class CountingSink final : public velazip::codec::ByteSink {
 public:
  size_t Write(const void*, size_t size) override {
    bytes += size;
    return size;
  }
  uint64_t bytes = 0;
};

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool ParseLayout(const char* text, velazip::codec::SegmentLayout& layout) {
  std::vector<uint64_t> kib;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    kib.push_back(std::strtoull(at, &end, 10));
    if (end == at || (*end != ':' && *end != '\0')) return false;
    at = *end == ':' ? end + 1 : end;
  }
  if (kib.size() < 2 || kib.size() > 4) return false;
  layout.presetLimit = kib[0] << 10;
  layout.segmentSize = kib[1] << 10;
  layout.smallestSegment = kib.size() > 2 ? kib[2] << 10 : layout.segmentSize;
  layout.segmentsWanted = kib.size() > 3 ? kib[3] : 1;
  return layout.Valid();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE PRESET:LARGEST[:SMALLEST[:WANTED]] (KiB)...\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.eof() && file.fail()) return 1;
  std::printf(
      "| layout (KiB) | segments | CPU s | CPU x first | bytes | size x first |\n|---|---:|---:|---:|---:|---:|\n");
  double firstCpu = 0;
  uint64_t firstBytes = 0;
  for (int i = 2; i < argc; ++i) {
    velazip::codec::SegmentLayout layout;
    if (!ParseLayout(argv[i], layout)) {
      std::fprintf(stderr, "not a layout: %s\n", argv[i]);
      return 2;
    }
    CountingSink out;
    const double start = CpuSeconds();
    if (!velazip::codec::EncodeBufferInSegments(input, layout, out)) return 1;
    const double cpu = CpuSeconds() - start;
    if (i == 2) {
      firstCpu = cpu;
      firstBytes = out.bytes;
    }
    std::printf("| %s | %llu | %.2f | %.3f | %llu | %.4f |\n", argv[i],
                static_cast<unsigned long long>(layout.SegmentCount(input.size())), cpu, cpu / firstCpu,
                static_cast<unsigned long long>(out.bytes), static_cast<double>(out.bytes) / firstBytes);
    std::fflush(stdout);
  }
  return 0;
}
