// What a container operation gave, in the container's own words: minizip's
// result codes stay inside container/, and the layers above see only these.
// A failure carries its reason (platform/status.h): the system's error of the
// file call that failed under it, or, where minizip failed without one, the
// code the container chose for it; never whatever errno holds afterwards.
#pragma once

#include <cerrno>
#include <utility>

#include "platform/status.h"

namespace velazip {

enum class ZipOutcome {
  Ok,
  EndOfEntries,  // moving on from the last entry
  CrcMismatch,   // an entry read to its end does not match its CRC-32
  BadArchive,    // the archive's records or an entry's data cannot be read
  Overlapping,   // an entry's bytes meet another entry's or the central directory
  Failed,        // any other failure (a write, a parameter, memory)
};

class ZipStatus {
 public:
  using enum ZipOutcome;

  // An outcome that no system call stands behind; Failed made so gets the
  // reason of an input/output error (EIO).
  ZipStatus(ZipOutcome outcome)  // NOLINT(google-explicit-constructor): outcomes compare and return as themselves
      : outcome_(outcome),
        reason_(outcome == Failed ? platform::Status::Failed(platform::Operation::Archive, kUnexplained)
                                  : platform::Status::Ok()) {}
  // A failure and its reason.
  static ZipStatus Failure(platform::Status reason) {
    if (reason.ok()) return ZipStatus(Failed);
    return ZipStatus(Failed, std::move(reason));
  }

  ZipOutcome outcome() const { return outcome_; }
  bool ok() const { return outcome_ == Ok; }
  // Why a Failed status failed; Ok for the other outcomes, which say it themselves.
  const platform::Status& reason() const { return reason_; }

  friend bool operator==(const ZipStatus& status, ZipOutcome outcome) { return status.outcome_ == outcome; }
  // Two statuses are alike when their outcomes are.
  friend bool operator==(const ZipStatus& a, const ZipStatus& b) { return a.outcome_ == b.outcome_; }

 private:
  static constexpr int kUnexplained = EIO;
  ZipStatus(ZipOutcome outcome, platform::Status reason) : outcome_(outcome), reason_(std::move(reason)) {}

  ZipOutcome outcome_;
  platform::Status reason_;
};

}  // namespace velazip
