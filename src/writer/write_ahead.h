// Writers that prepare file data on worker threads first list what the walk
// finds, then write it in that order while the preparation runs ahead.
//
// The caller's thread walks the folder and only lists what it finds (files,
// folders with entries of their own, the walk's log lines) in archive order;
// it then goes through that plan writing each item in turn: it emits the
// lines, asks the host about each file (phase 1), writes every entry and
// makes every report. Meanwhile the workers of a WorkAheadPool prepare the
// files the writer has not reached yet, each file cut into pieces of a fixed
// size so that one large file also keeps every core busy; the sizes never
// depend on the number of workers or the memory budget, so neither do the
// bytes written. The plain writer has them deflate 1 MiB parts (256 KiB for
// a file larger than it deflates ahead) into memory, each part with the
// 32 KiB before it as its dictionary, so that the joined parts are one
// stream. The packed writer has them LZMA2-encode a file of one segment
// (codec::SegmentLayout) at most into a temporary file of its own, and larger
// files segment by segment into memory, each segment with the bytes before
// it as its preset dictionary (SegmentLayout::PresetSize); the writer joins
// the segments, in order, into one stream in the file's temporary file.
// A file within the run-ahead window has all its pieces started when the
// window reaches it: another file is started only while the files started
// and not yet written hold less than 64 MiB (plain, less under a small
// memory budget; files of at most 16 MiB) or 256 MiB (packed; files whose
// segments the budget holds) of source and are fewer than 4096, and the
// next file the writer takes has always been started or left to the writer
// (RunAheadWindow). Any other file waits for the host's phase 1 answer; the
// writer then keeps more of its pieces in flight than there are workers
// (plain: four a worker and two more; packed: two more). The packed pool
// has no more workers than the call's share of the process's memory budget
// holds encoders (SegmentLayout::EncoderMemory), and at least one.
// A file of one piece is a small job: the pool hands such jobs to a worker
// in batches of up to 32 files or 1 MiB (WorkAheadPool::SubmitSmall), so
// that a tree of tiny files does not cost a wake-up per file.
// Whatever way a file's add ends, the writer sets its jobs' cancel flag, so
// that a job still running for a refused file stops at its next read, then
// drops the jobs' tickets, the queued ones first, and only then removes the
// packed temporary file. At the end of the call every file's flag is set and
// the pool's queue emptied before any running job is waited for.
//
// The layers and threads: docs/design.md
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "writer/folder_walk.h"

namespace velazip {

// Calls write for every item of the plan in order, and before that start for
// each file item, running ahead of write while the bytes that the started but
// unwritten files hold (what start returned for them) stay below aheadBytes.
// The file that write takes next has always been started. A write that
// answers false ends the run: nothing after it is started or written.
// startedAll, when given, is called once every file of the plan is started.
void WriteAhead(const std::vector<PlannedItem>& plan, uint64_t aheadBytes,
                const std::function<uint64_t(size_t index)>& start, const std::function<bool(size_t index)>& write,
                const std::function<void()>& startedAll = {});

}  // namespace velazip
