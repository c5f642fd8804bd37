// ZipHandler writes plain archives: ordinary zip files of deflated entries.
// Every file is deflated on worker threads in parts (PartSizeFor), each part
// with the codec::kDeflateDictionarySize bytes before it as its dictionary,
// and the parts' streams are joined into the entry's one stream: the bytes
// are the same at any worker count. Files up to kLargestFileAhead are
// deflated ahead, all their parts at once; larger ones once the writer
// reaches them, a few times more parts in flight than there are workers
// (docs/design.md, "Threads"). The archive goes beside the source folder,
// named after it with the extension "zip"; entry names start with the
// folder's own name. Its twin for packed archives is Vela::VelaZipHandler
// (writer/vela_zip_handler.h); what the two share is WriterFrame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/progress.h"
#include "util/settings.h"
#include "util/work_ahead_pool.h"
#include "writer/file_entry.h"
#include "writer/shared_source.h"
#include "writer/source_encoding.h"
#include "writer/writer_frame.h"

namespace velazip {

class ZipHandler {
 public:
  explicit ZipHandler(const Settings& settings);
  virtual ~ZipHandler();
  ZipHandler(const ZipHandler&) = delete;
  ZipHandler& operator=(const ZipHandler&) = delete;

  void InstallCallback(ProgressCallback callback, void* context) { frame_.InstallCallback(callback, context); }

  // Packs the folder (a relative one is taken from the current folder);
  // false when the archive cannot be created or finished, or a file the walk
  // meant to add is not in it whole (it could not be examined, opened or
  // read, or its entry not written). Each such file is logged with the
  // reason and the walk goes on: the archive holds everything else. An
  // archive that can take no more ends the walk there, and is logged and
  // removed.
  bool CompressFolder(const std::u16string& folder);

  // The archive a folder packs into: the folder's last extension replaced by ".zip".
  static std::u16string ArchivePathFor(const std::u16string& folder);

  // The unit of work on the pool: sixteen blocks, whatever the worker count,
  // so that the archive's bytes are too.
  static constexpr uint64_t kPartSize = uint64_t{16} * kBlockSize;
  // The largest file deflated ahead of the writer.
  static constexpr uint64_t kLargestFileAhead = uint64_t{16} << 20;
  // The unit of work for a file larger than that, which is deflated alone in
  // its turn: four blocks, so that the workers share its last parts evenly
  // and one slow part holds the writer up for less. Since every block is
  // flushed and a part's dictionary reaches as far back as deflate looks,
  // zlib gives the same stream as with parts of 1 MiB (checked on text and
  // on random bytes): the smaller parts do not show in the archive.
  static constexpr uint64_t kLargeFilePartSize = uint64_t{4} * kBlockSize;
  // The part size of a file of size bytes: a function of its size alone, so
  // that a file read again in its turn is cut as it was ahead.
  static constexpr uint64_t PartSizeFor(uint64_t size) {
    return size > kLargestFileAhead ? kLargeFilePartSize : kPartSize;
  }

 private:
  using DeflaterPool = WorkAheadPool<DeflatedSource>;
  // One file's parts on the pool, collected in order, all read from the one
  // descriptor of the file's SharedSource. At most partsInFlight are
  // submitted and not yet collected: one more is submitted as each is
  // collected. Dropped (or stopped), it sets the flag that stops its parts
  // at their next block and waits for those running: whatever way the add
  // ends, the deflated data is not kept.
  class CompressingFile {
   public:
    CompressingFile(DeflaterPool& pool, std::u16string path, uint64_t size, uint64_t partsInFlight,
                    const Settings& settings);
    ~CompressingFile();
    CompressingFile(const CompressingFile&) = delete;
    CompressingFile& operator=(const CompressingFile&) = delete;

    // The next part; after the last, one that continues nothing.
    DeflatedSource Next();
    // Drops every part not collected yet.
    void Stop();
    // Tells the running parts to stop at their next block, without waiting.
    void Cancel() { cancel_->store(true, std::memory_order_relaxed); }
    uint64_t size() const { return size_; }
    SharedSource& source() { return *source_; }

   private:
    void SubmitNext();

    DeflaterPool& pool_;
    const uint64_t size_;       // the file's size when it was started
    const uint64_t partSize_;   // from that size
    const uint64_t partCount_;  // from that size
    uint64_t submitted_ = 0;
    // Submitted, in order; those before collected_ are collected (empty).
    // A vector, not a deque: thousands of small files wait ahead, one part each.
    std::vector<DeflaterPool::Ticket> tickets_;
    size_t collected_ = 0;
    const std::unique_ptr<std::atomic<bool>> cancel_ = std::make_unique<std::atomic<bool>>(false);
    const std::shared_ptr<SharedSource> source_;  // after partCount_, which it is made with
  };
  // The plain data step: every file deflated on the pool, ahead of its turn
  // or in it, and its parts joined into the entry.
  class DeflateStep;

  const Settings settings_;
  WriterFrame frame_{kPlainWalk, settings_.faults};
};

}  // namespace velazip
