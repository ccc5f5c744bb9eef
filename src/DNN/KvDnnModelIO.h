#pragma once

// Binary reader and writer of .kova model files.
//
// The file is a flat little-endian stream of records without lengths or
// padding; each record's end is known only by decoding it. One generic walk
// per record type visits the fields in file order and hands each one to a
// visitor: the reader fills the field from an input stream (and validates
// every record as soon as it is complete), the writer appends it. Files are
// untrusted: every count and byte size is checked against the bytes left in
// the stream before anything is allocated, and a bounded array's count is
// checked against its capacity before its elements are read.

#include <cstdint>

#include "DNN/KvDnnModel.h"

namespace kova {
namespace KvStream {
class SequentialInputStream;
class SequentialOutputStream;
} // namespace KvStream

namespace dnn {

// The 8 header bytes alone (magic, version) and the header validator's
// answer; false when the stream is not open or the bytes are short.
bool LoadModelBin(KvStream::SequentialInputStream& stream, DnnModelHeader& header);
// The whole model, validated record by record and as a whole at the end. The
// model is filled in place: after a failure it is unusable (Reset it). Not linked.
bool LoadModelBin(KvStream::SequentialInputStream& stream, DnnModel& model);
// Validates the whole model first (nothing is written when that fails), then
// appends the file. After a failing append the bytes written so far stay.
bool SaveModelBin(KvStream::SequentialOutputStream& stream, const DnnModel& model);

} // namespace dnn
} // namespace kova
