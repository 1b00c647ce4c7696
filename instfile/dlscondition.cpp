// The evaluator of DLS condition chunks ("cdl "): a small stack machine over unsigned
// 32-bit values. Its stack lives in each call, so evaluations never share state.
#include <array>
#include <cstdint>
#include <vector>

#include "instfile/dlsart.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;

namespace {

constexpr DWORD kMaxConditionBytes = 2048;
constexpr std::size_t kStackDepth = 16;
constexpr std::uint32_t kTrue = 0xFFFFFFFFu;

enum CdlOp : WORD {
    kAnd = 1,
    kOr = 2,
    kXor = 3,
    kAdd = 4,
    kSubtract = 5,
    kMultiply = 6,
    kDivide = 7,
    kLogicalAnd = 8,
    kLogicalOr = 9,
    kLt = 10,
    kLe = 11,
    kGt = 12,
    kGe = 13,
    kEq = 14,
    kNot = 15,
    kConst = 16,
    kQuery = 17,
    kQuerySupported = 18,
};

// The queries this reader answers with "supported".
const GUID kSupportsDls1{0x178F2F27, 0xC364, 0x11D1, {0xA7, 0x60, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};
const GUID kSupportsDls2{0xF14599E5, 0x4689, 0x11D2, {0xAF, 0xA6, 0x00, 0xAA, 0x00, 0x24, 0xD8, 0xB6}};

class ConditionStack {
public:
    bool Push(std::uint32_t v)
    {
        if (m_size == m_values.size())
            return false;
        m_values[m_size++] = v;
        return true;
    }
    bool Pop(std::uint32_t& v)
    {
        if (m_size == 0)
            return false;
        v = m_values[--m_size];
        return true;
    }

private:
    std::array<std::uint32_t, kStackDepth> m_values{};
    std::size_t m_size = 0;
};

// X is popped first, Y next.
std::uint32_t Binary(WORD op, std::uint32_t x, std::uint32_t y)
{
    switch (op) {
    case kAnd: return y & x;
    case kOr: return y | x;
    case kXor: return y ^ x;
    case kAdd: return x + y;
    case kSubtract: return x - y;
    case kMultiply: return x * y;
    case kDivide: return y == 0 ? 0 : x / y;  // a zero divisor gives 0
    case kLogicalAnd: return x != 0 && y != 0 ? 1 : 0;
    case kLogicalOr: return x != 0 || y != 0 ? 1 : 0;
    case kLt: return x < y ? 1 : 0;
    case kLe: return x <= y ? 1 : 0;
    case kGt: return x > y ? 1 : 0;
    case kGe: return x >= y ? 1 : 0;
    case kEq: return x == y ? 1 : 0;
    default: return 0;
    }
}

}  // namespace

int EvaluateCdlChunk(HMMIO h, DWORD chunkSize)
{
    if (chunkSize > kMaxConditionBytes)
        return 0;
    std::vector<BYTE> body(chunkSize);
    if (chunkSize > 0 && mmioRead(h, body.data(), static_cast<LONG>(chunkSize)) != static_cast<LONG>(chunkSize))
        return 0;

    ConditionStack stack;
    std::size_t pos = 0;
    const std::size_t end = body.size();
    // An opcode or operand cut off by the end of the chunk makes the condition malformed.
    while (pos < end) {
        if (end - pos < 2)
            return 0;
        const WORD op = GetU16(&body[pos]);
        pos += 2;
        if (op >= kAnd && op <= kEq) {
            std::uint32_t x = 0, y = 0;
            if (!stack.Pop(x) || !stack.Pop(y) || !stack.Push(Binary(op, x, y)))
                return 0;
        } else if (op == kNot) {
            std::uint32_t x = 0;
            if (!stack.Pop(x) || !stack.Push(x == 0 ? kTrue : 0))
                return 0;
        } else if (op == kConst) {
            if (end - pos < 4 || !stack.Push(GetU32(&body[pos])))
                return 0;
            pos += 4;
        } else if (op == kQuery || op == kQuerySupported) {
            if (end - pos < 16)
                return 0;
            const GUID id = orbi::GuidFromBytes(&body[pos]);
            pos += 16;
            if (!stack.Push(IsEqualGUID(id, kSupportsDls1) || IsEqualGUID(id, kSupportsDls2) ? kTrue : 0))
                return 0;
        }
        // Any other opcode stands alone and is skipped.
    }
    std::uint32_t result = 0;
    return stack.Pop(result) && result != 0 ? 1 : 0;
}
