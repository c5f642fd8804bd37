#include "container/entry_data_reader.h"

#include <algorithm>
#include <cstring>

#include "codec/crc32.h"
#include "codec/method_decoders.h"
#include "container/little_endian.h"
#include "container/zip_format.h"

namespace velazip {
namespace {

constexpr size_t kInputSize = 64u << 10;
// The local extra field read with the header in one read when it is no
// longer than this (the fields writers add are far shorter).
constexpr size_t kExtraRead = 48;

// One step of the entry's decoder, deflate or another method, in one form.
enum class StepResult { Progress, End, Damaged, OutOfMemory };

}  // namespace

ZipStatus EntryDataReader::Open(std::shared_ptr<const ZipDirectory> directory, const ZipEntryInfo& entry,
                                size_t firstBytes) {
  Release();
  directory_ = std::move(directory);
  windowRefused_ = 0;
  if (!directory_) return ZipStatus::Failed;
  if (entry.overlaps) return ZipStatus::Overlapping;
  const platform::File& file = directory_->file();
  const uint64_t before = directory_->bytesBefore();
  if (entry.localOffset > UINT64_MAX - before - kLocalHeaderSize) return ZipStatus::BadArchive;
  // One read for the header, the name, a short extra field and the first
  // stored bytes: a small entry is read whole with it.
  const size_t guess = kLocalHeaderSize + entry.name.size() + kExtraRead +
                       static_cast<size_t>(std::min<uint64_t>({entry.compressedSize, kInputSize, firstBytes}));
  input_.resize(guess);
  const int64_t got = file.ReadAt(entry.localOffset + before, input_.data(), guess);
  const unsigned char* local = input_.data();
  if (got < static_cast<int64_t>(kLocalHeaderSize) || ReadLittleEndian(local, 4) != kLocalHeaderSignature) {
    return ZipStatus::BadArchive;
  }
  const uint64_t nameLength = ReadLittleEndian(local + 26, 2);
  const uint64_t extraLength = ReadLittleEndian(local + 28, 2);
  if (nameLength != entry.name.size()) return ZipStatus::BadArchive;
  roomEnd_ = EntryRoomEnd(entry.localOffset, nameLength, extraLength, entry.compressedSize, entry.descriptor);
  if (roomEnd_ > entry.limit) return ZipStatus::Overlapping;
  const uint64_t extraStart = entry.localOffset + before + kLocalHeaderSize + nameLength;
  const uint64_t inBuffer = static_cast<uint64_t>(got);
  const uint64_t dataInBuffer = kLocalHeaderSize + nameLength + extraLength;
  if (dataInBuffer <= inBuffer) {
    localExtra_.assign(reinterpret_cast<const char*>(local) + kLocalHeaderSize + nameLength,
                       static_cast<size_t>(extraLength));
  } else {
    localExtra_.assign(static_cast<size_t>(extraLength), '\0');
    if (extraLength > 0 &&
        file.ReadAt(extraStart, localExtra_.data(), localExtra_.size()) != static_cast<int64_t>(localExtra_.size())) {
      return ZipStatus::BadArchive;
    }
  }
  dataStart_ = extraStart + extraLength;
  position_ = dataStart_;
  method_ = entry.method;
  expectedCrc_ = entry.crc32;
  compressedLeft_ = entry.compressedSize;
  uncompressedLeft_ = entry.uncompressedSize;
  storedSize_ = entry.compressedSize;
  statedSize_ = entry.uncompressedSize;
  crc_ = 0;
  bytesRead_ = 0;
  // The stored bytes the first read took, up to the entry's end.
  if (dataInBuffer < inBuffer) {
    const uint64_t taken = std::min(inBuffer - dataInBuffer, compressedLeft_);
    next_ = input_.data() + dataInBuffer;
    available_ = static_cast<size_t>(taken);
    compressedLeft_ -= taken;
    position_ += taken;
  }
  if (method_ == kMethodDeflated) {
    inflater_ = std::make_unique<codec::StreamInflater>();
    if (!inflater_->IsReady()) return ZipStatus::Failed;
  } else if (method_ != kMethodStored) {
    if (!codec::HasMethodDecoder(method_)) return ZipStatus::BadArchive;
    decoder_ = codec::MakeMethodDecoder(method_, statedSize_, windowLimit_);
    if (!decoder_) return ZipStatus::Failed;
  }
  open_ = true;
  return ZipStatus::Ok;
}

int EntryDataReader::FirstStoredByte() const {
  if (!open_ || storedSize_ == 0) return -1;
  if (available_ > 0 && compressedLeft_ + available_ == storedSize_) return *next_;
  unsigned char first = 0;
  if (directory_->file().ReadAt(dataStart_, &first, 1) != 1) return -1;
  return first;
}

bool EntryDataReader::Fill() {
  if (available_ > 0 || compressedLeft_ == 0) return true;
  // Grown on the first read past what Open took: a small entry needs no more.
  if (input_.size() < kInputSize) input_.resize(kInputSize);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(compressedLeft_, input_.size()));
  if (directory_->file().ReadAt(position_, input_.data(), want) != static_cast<int64_t>(want)) return false;
  position_ += want;
  compressedLeft_ -= want;
  next_ = input_.data();
  available_ = want;
  return true;
}

bool EntryDataReader::ReadStoredBytes(uint8_t* buffer, size_t size) {
  if (!open_ || size != storedSize_ || compressedLeft_ + available_ != storedSize_) return false;
  // What the first read took, then the rest.
  const size_t held = available_;
  if (held > 0) std::memcpy(buffer, next_, held);
  const size_t rest = size - held;
  if (rest > 0 && directory_->file().ReadAt(position_, buffer + held, rest) != static_cast<int64_t>(rest)) return false;
  position_ += rest;
  compressedLeft_ = 0;
  available_ = 0;
  return true;
}

ZipStatus EntryDataReader::Read(void* buffer, unsigned size, size_t& delivered) {
  delivered = 0;
  if (!open_) return ZipStatus::Failed;
  auto* out = static_cast<unsigned char*>(buffer);
  const unsigned wanted = static_cast<unsigned>(std::min<uint64_t>(size, uncompressedLeft_));
  unsigned done = 0;
  const ZipStatus status = method_ == kMethodStored ? Unpack(out, wanted, done) : Decode(out, wanted, done);
  if (status != ZipStatus::Ok) return status;
  crc_ = codec::Crc32(out, done, crc_);
  bytesRead_ += done;
  uncompressedLeft_ -= done;
  if (done == 0 && size > 0) readToEnd_ = true;
  delivered = done;
  if (uncompressedLeft_ == 0 && method_ != kMethodStored && !streamEnded_) return CheckStreamEnded();
  return ZipStatus::Ok;
}

ZipStatus EntryDataReader::Unpack(unsigned char* out, unsigned wanted, unsigned& done) {
  while (done < wanted) {
    if (!Fill()) return ZipStatus::BadArchive;
    if (available_ == 0) break;  // the stored data ended early
    const unsigned piece = static_cast<unsigned>(std::min<size_t>(wanted - done, available_));
    std::memcpy(out + done, next_, piece);
    next_ += piece;
    available_ -= piece;
    done += piece;
  }
  return ZipStatus::Ok;
}

ZipStatus EntryDataReader::Decode(unsigned char* out, unsigned wanted, unsigned& done) {
  while (done < wanted && !streamEnded_) {
    if (!Fill()) return ZipStatus::BadArchive;
    size_t consumed = 0;
    size_t produced = 0;
    StepResult result = StepResult::Progress;
    if (inflater_) {
      switch (inflater_->Inflate(next_, available_, consumed, out + done, wanted - done, produced)) {
        case codec::InflateResult::Progress: break;
        case codec::InflateResult::End: result = StepResult::End; break;
        case codec::InflateResult::Damaged: result = StepResult::Damaged; break;
      }
    } else {
      switch (decoder_->Decode(next_, available_, consumed, out + done, wanted - done, produced)) {
        case codec::MethodDecodeResult::Progress: break;
        case codec::MethodDecodeResult::End: result = StepResult::End; break;
        case codec::MethodDecodeResult::Damaged: result = StepResult::Damaged; break;
        case codec::MethodDecodeResult::OutOfMemory: result = StepResult::OutOfMemory; break;
      }
    }
    next_ += consumed;
    available_ -= consumed;
    done += static_cast<unsigned>(produced);
    if (result == StepResult::End) streamEnded_ = true;
    if (result == StepResult::Damaged) {
      if (decoder_) windowRefused_ = decoder_->windowRefused();
      return ZipStatus::BadArchive;
    }
    if (result == StepResult::OutOfMemory) return ZipStatus::Failed;
    // Neither input taken nor output given, with room for output and all
    // the input there is: the stream is cut short, which is damage.
    if (consumed == 0 && produced == 0 && !streamEnded_) return ZipStatus::BadArchive;
  }
  return ZipStatus::Ok;
}

// At the stated size the data must end: data that decodes to more is not
// the entry the records describe (a stream made to fill the disk, among
// others), and is refused at its first byte beyond.
ZipStatus EntryDataReader::CheckStreamEnded() {
  unsigned char beyond = 0;
  while (!streamEnded_) {
    unsigned done = 0;
    uncompressedLeft_ = 1;  // room for the one byte that must not come
    const ZipStatus status = Decode(&beyond, 1, done);
    uncompressedLeft_ = 0;
    if (status != ZipStatus::Ok) return status;
    if (done > 0) return ZipStatus::BadArchive;
  }
  return ZipStatus::Ok;
}

ZipStatus EntryDataReader::Close() {
  if (!open_) return ZipStatus::Failed;
  // An entry left part way (its bytes taken from elsewhere, or a failed
  // read) is not judged by what was read of it.
  const bool checked = readToEnd_ || uncompressedLeft_ == 0;
  const bool whole = uncompressedLeft_ == 0 && crc_ == expectedCrc_;
  Release();
  return checked && !whole ? ZipStatus::CrcMismatch : ZipStatus::Ok;
}

void EntryDataReader::Release() {
  inflater_.reset();
  decoder_.reset();
  open_ = false;
  streamEnded_ = false;
  readToEnd_ = false;
  next_ = nullptr;
  available_ = 0;
  localExtra_.clear();
}

}  // namespace velazip
