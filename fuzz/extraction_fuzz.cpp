// Unpacks each input as an archive through the exported velazipDecompressFile,
// in the mode this target is built for (VELAZIP_FUZZ_MODE), into a fresh
// destination several folders below a private work folder, and aborts when
// anything appears beside the destination or above it: an entry that climbs
// out or is written through a link must never leave a trace there. The
// destination is removed after every input.
#include <velazip/log_format.h>
#include <velazip/velazip.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#ifndef VELAZIP_FUZZ_MODE
#error "VELAZIP_FUZZ_MODE must name the mode (0 plain, 1 packed)"
#endif

namespace fs = std::filesystem;

namespace {

// Renders every message as a host would, so that a format and its arguments
// that do not agree are found too; the text itself is dropped.
void DropLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t* format,
             ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  velazipFormatLog(text, sizeof text, format, args);
  va_end(args);
}

size_t TextLength(const char16_t* text) {
  size_t length = 0;
  while (text != nullptr && text[length] != 0) ++length;
  return length;
}

// Reads the names and paths a report carries, as a host would.
int32_t ReadReport(ProgressInfo* info) {
  volatile size_t total = TextLength(info->name) + TextLength(info->path);
  (void)total;
  return VELAZIP_ANSWER_CONTINUE;
}

// root/archive.zip and root/work/a/b/dest: each folder on the way down must
// hold nothing but the next one (root also the archive) after extraction.
struct Workspace {
  fs::path root;
  fs::path archive;
  fs::path destination;
  std::u16string archiveText;
  std::u16string destinationText;

  Workspace() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/velazip-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    root = pattern;
    archive = root / "archive.zip";
    destination = root / "work" / "a" / "b" / "dest";
    fs::create_directories(destination.parent_path());
    archiveText = archive.u16string();
    destinationText = destination.u16string();
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void CheckOnly(const fs::path& folder, const std::set<std::string>& allowed) const {
    for (const auto& item : fs::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      if (allowed.count(name) == 0) {
        std::fprintf(stderr, "extraction left %s outside its destination\n", item.path().c_str());
        std::abort();
      }
    }
  }

  // An entry that reached the archive itself would show here.
  void CheckArchiveUnchanged(const uint8_t* data, size_t size) const {
    std::ifstream in(archive, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (now.size() != size || (size > 0 && now.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)) {
      std::fprintf(stderr, "extraction changed the archive %s\n", archive.c_str());
      std::abort();
    }
  }

  void CheckNothingOutside() const {
    CheckOnly(root, {"archive.zip", "work"});
    CheckOnly(root / "work", {"a"});
    CheckOnly(root / "work" / "a", {"b"});
    CheckOnly(root / "work" / "a" / "b", {"dest"});
  }
};

Workspace& TheWorkspace() {
  static Workspace workspace;
  return workspace;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velazipSetLogger(DropLog, nullptr);
  TheWorkspace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Workspace& workspace = TheWorkspace();
  {
    std::ofstream out(workspace.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  velazipDecompressFile(workspace.archiveText.c_str(), workspace.destinationText.c_str(), VELAZIP_FUZZ_MODE,
                        ReadReport, nullptr);
  workspace.CheckNothingOutside();
  workspace.CheckArchiveUnchanged(data, size);
  std::error_code error;
  fs::remove_all(workspace.destination, error);
  if (error) {
    std::fprintf(stderr, "cannot remove %s: %s\n", workspace.destination.c_str(), error.message().c_str());
    std::abort();
  }
  return 0;
}
