// The characters of the Commodore 64's two character sets in Unicode, for
// every PETSCII code. A code shown on the screen alike under two codes (a
// graphic at 0x60-0x7F and 0xC0-0xDF, 0xA0-0xBF and 0xE0-0xFF) has the same
// characters under both.
#ifndef TARNEX_CLIENT_PETSCII_UNICODE_H
#define TARNEX_CLIENT_PETSCII_UNICODE_H

namespace tarnex {

// For each code: the character in the upper-case set (the machine's
// primary set: capitals and graphics) and in the lower-case set (small
// letters and capitals), 0 where the code has none (a control code), and a
// second character the tables accept for the same code, 0 for none.
struct PetsciiGlyphs {
    char32_t upper, upperAlt, lower, lowerAlt;
};
extern const PetsciiGlyphs kPetsciiGlyphs[256];

} // namespace tarnex

#endif
