/* Basic types of the platform, sized as on the 32-bit target: LONG is always
   32 bits, while everything that carries an address (APTR, IPTR, BPTR) is
   pointer-sized so the same code runs on 64-bit hosts. */
#ifndef EXEC_TYPES_H
#define EXEC_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef void VOID;
typedef void *APTR;
typedef int8_t BYTE;
typedef uint8_t UBYTE;
typedef int16_t WORD;
typedef uint16_t UWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t QUAD;
typedef uint64_t UQUAD;
typedef uintptr_t IPTR;
typedef intptr_t SIPTR;
typedef int16_t BOOL;
typedef char TEXT;
typedef char *STRPTR;
typedef const char *CONST_STRPTR;
typedef const void *CONST_APTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

/* On a 32-bit target the system records are packed to 2 bytes, as on the
   real machine; on a 64-bit host they keep natural alignment. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define EXEC_PACK2 1
#else
#define EXEC_PACK2 0
#endif

#endif
