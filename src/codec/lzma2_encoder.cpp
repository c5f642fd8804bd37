#include "codec/lzma2_encoder.h"

#include <lzma.h>

#include <new>
#include <vector>

#include "codec/lzma_stream.h"
#include "platform/file.h"
#include "util/string_utils.h"

namespace velazip::codec {
namespace {

// Input is taken in pieces as large as one system read may be; the output
// buffer only needs to hold a few chunks (at most 64 KiB plus header each).
constexpr size_t kInputBlockSize = kFileIoPieceSize;
constexpr size_t kOutputBlockSize = 1u << 20;

// Every setting is spelled out rather than left to the preset, so the stream
// does not change if a library release tunes its presets.
bool FixedEncoderOptions(lzma_options_lzma* options) {
  if (lzma_lzma_preset(options, 5)) return false;
  options->dict_size = kEncoderDictionarySize;
  options->lc = 3;
  options->lp = 0;
  options->pb = 2;
  options->mode = LZMA_MODE_NORMAL;
  options->nice_len = 32;
  options->mf = LZMA_MF_BT4;
  options->depth = 32;
  return true;
}

bool StartEncoder(LzmaStream& stream, lzma_options_lzma* options) {
  const lzma_filter filters[] = {
      {LZMA_FILTER_LZMA2, options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  return lzma_raw_encoder(stream.get(), filters) == LZMA_OK;
}

bool WriteAll(ByteSink& out, const void* data, size_t size) { return out.Write(data, size) == size; }

// Runs the encoder over the whole source; the stream is already initialised.
bool PumpEncoder(LzmaStream& stream, ByteSource& in, ByteSink& out) {
  std::vector<uint8_t> input(kInputBlockSize);
  std::vector<uint8_t> output(kOutputBlockSize);
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (stream->avail_in == 0 && action == LZMA_RUN) {
      size_t delivered = 0;
      if (!in.Read(input.data(), input.size(), &delivered)) return false;
      if (delivered == 0) action = LZMA_FINISH;
      stream->next_in = input.data();
      stream->avail_in = delivered;
    }
    stream->next_out = output.data();
    stream->avail_out = output.size();
    const lzma_ret ret = lzma_code(stream.get(), action);
    const size_t produced = output.size() - stream->avail_out;
    if (produced > 0 && !WriteAll(out, output.data(), produced)) return false;
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) return false;
  }
}

}  // namespace

bool EncodeStreamToLzma2(ByteSource& in, ByteSink& out, uint64_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  LzmaStream stream;
  lzma_options_lzma options{};
  if (!FixedEncoderOptions(&options) || !StartEncoder(stream, &options)) return false;

  const uint8_t property = DictionaryPropertyByte(options.dict_size);
  bool ok = false;
  try {
    ok = WriteAll(out, &property, 1) && PumpEncoder(stream, in, out);
  } catch (const std::bad_alloc&) {
    ok = false;  // the buffers could not be had; the encoder is freed below
  }
  if (consumed != nullptr) *consumed = stream->total_in;
  return ok;
}

bool EncodeFileToLzma2(const std::string& sourceUtf8, const std::string& destinationUtf8,
                       uint64_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  std::u16string sourcePath;
  std::u16string destinationPath;
  if (!Utf8ToWide(sourceUtf8, sourcePath) || !Utf8ToWide(destinationUtf8, destinationPath)) return false;

  platform::File source = platform::File::Open(sourcePath, platform::FileAccess::Read,
                                               platform::FileSharing::SharedRead,
                                               platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) return false;
  platform::File destination = platform::File::Open(destinationPath, platform::FileAccess::Write,
                                                    platform::FileSharing::SharedRead,
                                                    platform::FileCreation::CreateNewPrivate);
  if (!destination.IsOpen()) return false;  // the source closes with its owner

  FileByteSource in(source);
  FileByteSink out(destination);
  bool ok = EncodeStreamToLzma2(in, out, consumed);
  // A close that fails may have lost written data, so it fails the encoding;
  // the source was only read, and its close cannot change the result.
  ok = destination.Close() && ok;
  source.Close();
  return ok;
}

}  // namespace velazip::codec
