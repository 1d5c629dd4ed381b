#pragma once
// Streaming decompressors over a byte source, one per archive compression.
//
// gzip: one member, read by our own header parser (magic 1f 8b, method 8,
// flag byte below 32, optional extra field, name, comment and header CRC)
// then zlib's raw inflate; the CRC-32 and length trailer are checked here so
// the messages are ours. Bytes after the member are ignored.
// xz: liblzma's stream decoder without a memory limit, one stream.
// zstd: libzstd's streaming decoder; any number of frames.
// A stream that ends before its compressed data is complete is an error,
// never a short but "successful" read.

#include <memory>

#include "archive/source.hpp"

namespace morvel::archive {

enum class Compression { GZip, XZ, ZStd };

// Fails only when the decoder cannot be set up.
Result<std::unique_ptr<ByteSource>> make_decoder(Compression kind, std::unique_ptr<ByteSource> input);

}  // namespace morvel::archive
