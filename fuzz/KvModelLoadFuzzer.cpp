// libFuzzer target: any byte string given to the .kova reader is refused
// cleanly or loads into a model that saves and reloads to the same bytes.
// Built with clang (-DKOVA_FUZZ=ON) together with AddressSanitizer and
// UndefinedBehaviorSanitizer; see fuzz/CMakeLists.txt.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnModelIO.h"
#include "DnnTestModels.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace {

using namespace kova;

// Refusals log an ERROR line per input: keep the fuzzer's output readable.
class SilentLogger : public KvLogging::Logger {
public:
  explicit SilentLogger(int severity) : Logger(severity) {}
  void Write(const char*, bool) override {}
  void Flush() override {}
};

bool SaveToMemory(const dnn::DnnModel& model, KvStream::SequentialOutputMem& out) {
  return model.SaveBin(out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The custom kind's payload reader is reached only through a registered type.
  dnn::DnnOperator::RegisterCustomOp<dnn::test::PayloadCustomOp>();
  static SilentLogger error(KvLogging::LogSeverityError), warning(KvLogging::LogSeverityWarning);
  KvLogging::SetLogger(KvLogging::LogSeverityError, &error);
  KvLogging::SetLogger(KvLogging::LogSeverityWarning, &warning);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KvStream::SequentialInputMem in;
  if (size == 0 || !in.Open(data, size)) return 0;
  dnn::DnnModel model;
  if (!dnn::LoadModelBin(in, model)) return 0;

  // A loaded model that the writer accepts must come back unchanged.
  KvStream::SequentialOutputMem first;
  if (!SaveToMemory(model, first)) return 0;
  KvStream::SequentialInputMem again;
  dnn::DnnModel reloaded;
  if (!again.Open(first.GetData(), first.GetSize()) || !dnn::LoadModelBin(again, reloaded)) {
    std::fprintf(stderr, "a saved model does not load again\n");
    std::abort();
  }
  KvStream::SequentialOutputMem second;
  if (!SaveToMemory(reloaded, second) || second.GetSize() != first.GetSize() ||
      std::memcmp(second.GetData(), first.GetData(), first.GetSize()) != 0) {
    std::fprintf(stderr, "a saved model does not save to the same bytes after reloading\n");
    std::abort();
  }
  return 0;
}
