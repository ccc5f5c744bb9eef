/*
 * Implements the Status chain. A failing code allocates one shared StatusData, appends the first
 * item, then captures a call stack into that data through the tracer callback. Later items go onto
 * the same data without a trace. The accessors return null, a default code or "" when the status
 * is empty or the index is out of range. FullDesc prints items oldest first and DescLines prints
 * them newest first.
 */
#include "Foundation/KvStatus.h"

#include "Foundation/KvDebug.h"

namespace kova {

namespace {

// The trace starts at the maker: skipped are the tracer's Capture,
// PrintCallStackTrace and this constructor. Eight frames from there.
constexpr size_t CallStackSkip = 3;
constexpr size_t CallStackDepth = 8;

// Allocated once and never deleted, so the returned reference stays valid even during static
// destruction.
const std::string& EmptyString() {
    static const std::string* const spEmpty = new std::string();
    return *spEmpty;
}

} // namespace

const char* GetModuleName(unsigned module) {
    switch (module) {
    case StatusModuleNone: return "None";
    case StatusModuleCore: return "Core";
    case StatusModuleDnn: return "Dnn";
    case StatusModuleGfx: return "Gfx";
    case StatusModuleRci: return "Rci";
    default: return "Invalid";
    }
}

// An out-of-range index gives null instead of a check; the Status accessors rely on this to fall
// back to their defaults.
StatusItem* StatusData::Item(size_t index) const {
    return index < mItems.size() ? mItems[index].Get() : nullptr;
}

StatusItem* StatusData::AppendItem(const StatusCode& code) {
    StatusItem* pItem = new StatusItem(code);
    KV_CHECK(pItem);
    mItems.emplace_back(pItem);
    return pItem;
}

// Only the formatted line is kept; a null line or null user appends nothing.
void StatusData::OnOutputOneSymbolToCallStackTrace(void* address, const uapple::AppleSymbolInfo& info, const char* line,
                                                   void* user) {
    if (line == nullptr || user == nullptr) {
        return;
    }
    std::string& trace = static_cast<StatusData*>(user)->mCallStackTrace;
    trace += line;
    trace += '\n';
}

// A success code leaves mpData empty, so IsOk stays true and nothing is allocated.
Status::Status(const StatusCode& code) {
    if (code.IsSuccess()) {
        return;
    }
    StatusData* pData = new StatusData();
    KV_CHECK(pData);
    mpData.Reset(pData);
    pData->AppendItem(code);
    // The data is passed as the callback's user pointer, so each traced frame lands in its
    // mCallStackTrace.
    KvDebug::PrintCallStackTrace(CallStackSkip, CallStackDepth, &StatusData::OnOutputOneSymbolToCallStackTrace, pData);
}

Status& Status::operator()(const StatusCode& code) {
    AppendItem(code);
    return *this;
}

// The first append on an empty status creates its data, which turns it into a failure with no call
// stack recorded.
StatusItem* Status::AppendItem(const StatusCode& code) {
    if (!mpData) {
        StatusData* pData = new StatusData();
        KV_CHECK(pData);
        mpData.Reset(pData);
    }
    return mpData->AppendItem(code);
}

StatusItem* Status::Item(size_t index) const {
    return mpData ? mpData->Item(index) : nullptr;
}

StatusItem* Status::LastItem() const {
    const size_t count = ItemCount();
    // A count above 0 means mpData is set, so dereferencing it here needs no further test.
    return count > 0 ? mpData->Item(count - 1) : nullptr;
}

StatusCode Status::Code(size_t index) const {
    const StatusItem* pItem = Item(index);
    return pItem != nullptr ? pItem->Code() : StatusCode();
}

StatusCode Status::LastCode() const {
    const StatusItem* pItem = LastItem();
    return pItem != nullptr ? pItem->Code() : StatusCode();
}

std::string Status::Desc(size_t index) const {
    const StatusItem* pItem = Item(index);
    return pItem != nullptr ? pItem->Desc() : std::string();
}

std::string Status::LastDesc() const {
    const StatusItem* pItem = LastItem();
    return pItem != nullptr ? pItem->Desc() : std::string();
}

std::ostream* Status::LastDescStream() {
    StatusItem* pItem = LastItem();
    return pItem != nullptr ? &pItem->DescStream() : nullptr;
}

const std::string& Status::CallStackTrace() const {
    return mpData ? mpData->CallStackTrace() : EmptyString();
}

std::string Status::DescLines() const {
    std::string text;
    // `i-- > 0` walks from the last index down to 0: with 3 items i is 2, 1, 0; with none the body
    // never runs.
    for (size_t i = ItemCount(); i-- > 0;) {
        const std::string desc = mpData->Item(i)->Desc();
        if (desc.empty()) continue;
        if (!text.empty()) text += '\n';
        text += desc;
    }
    return text;
}

std::string Status::FullDesc() const {
    if (!mpData) {
        return "Ok";
    }
    std::string text;
    // For example, a DnnModelIO item with text "bad header" gives "[Module:Dnn, Error:3] bad
    // header\n".
    for (size_t i = 0; i < mpData->ItemCount(); ++i) {
        const StatusItem* pItem = mpData->Item(i);
        const StatusCode code = pItem->Code();
        text += "[Module:";
        text += GetModuleName(code.Module());
        text += ", Error:";
        text += std::to_string(code.ErrorNumber());
        text += "]";
        const std::string desc = pItem->Desc();
        if (!desc.empty()) {
            text += ' ';
            text += desc;
        }
        text += '\n';
    }
    return text;
}

} // namespace kova
