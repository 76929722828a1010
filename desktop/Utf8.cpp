/*
 * Decodes strict UTF-8 one sequence at a time, reading the bytes in place. DecodeUtf8 starts from
 * a Broken result of length 0 and changes it only for a whole sequence or a text that runs out.
 * IsValidUtf8 steps through a text by the lengths returned, so it must stop at the first result
 * that is not Valid, whose length would not move it on.
 */
#include "desktop/Utf8.h"

namespace desktop {

Utf8Sequence DecodeUtf8(std::string_view text, std::size_t at) {
    Utf8Sequence sequence;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        sequence.kind = Utf8Sequence::Kind::Valid;
        sequence.codePoint = lead;
        sequence.length = 1;
        return sequence;
    }
    // The length, the lead's bits, and the bounds of the second byte, which rule out overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4) before any is decoded.
    std::size_t length;
    char32_t value;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return sequence;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Tested before the byte is read, which keeps the index inside the text: E2 82 at the end
        // is Cut, while E2 41 is Broken.
        if (at + i == text.size()) {
            sequence.kind = Utf8Sequence::Kind::Cut;
            return sequence;
        }
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return sequence;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    sequence.kind = Utf8Sequence::Kind::Valid;
    sequence.codePoint = value;
    sequence.length = length;
    return sequence;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = DecodeUtf8(text, at);
        if (sequence.kind != Utf8Sequence::Kind::Valid)
            return false;
        at += sequence.length;
    }
    return true;
}

}  // namespace desktop
