// Decoding one stored asset: a whole Brotli stream into a buffer that starts
// at the stream's own size and grows as needed.
#include <brotli/decode.h>

#include "shell/internal.hpp"

namespace shell::detail {

Result<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return error("out of memory for the decoder");
  // The output starts at the compressed size but never below 64 bytes, so even an empty stream
  // gets room for the decoder's first pass.
  std::string out(std::max<std::size_t>(stream.size(), 64), '\0');
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    // Recomputed on every pass because the resize below may move the string's storage; the decoder
    // keeps its own position between calls.
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Bytes produced so far, taken from the room the decoder left unused.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // The stream ended but input remains, so the bytes are refused rather than ignored.
      if (available_in != 0) return error("bytes after the end of the stream");
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubling: a 100-byte stream tries 100, then 200, then 400 bytes, until the output fits.
      out.resize(out.size() * 2);
      continue;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return error("the stream is cut short");
    return error(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

}  // namespace shell::detail
