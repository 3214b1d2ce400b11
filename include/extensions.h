/* The handler's extensions of the DOS packet set, for its clients. Each
   packet's contract is above its operation in src/packets/; a caller that
   uses only the platform's packets sees nothing of them.
   - ACTION_SET_PROTECT locks and unlocks a file or DEL entry (bit 0x40 of
     its type byte);
   - ACTION_SET_COMMENT sets an entry's file type by its name ("PRG",
     "SEQ", "USR", "DEL");
   - ACTION_EXAMINE_NEXT, started with EXAMINE_EVERY_ENTRY in fib_DiskKey,
     also reports DEL entries and puts each entry's type in fib_Comment;
   - ACTION_TARNEX_INTERLEAVE sets the sector step of one open file. */
#ifndef TARNEX_EXTENSIONS_H
#define TARNEX_EXTENSIONS_H

/* A flag of fib_DiskKey, above every slot number: set it once, after the
   root's ACTION_EXAMINE_OBJECT, and every step of the scan keeps it. */
#define EXAMINE_EVERY_ENTRY 0x10000L

/* Arg1 the OpenFile (fh_Arg1), Arg2 the interleave, 1-255. */
#define ACTION_TARNEX_INTERLEAVE 0x54580001L

/* The type names of ACTION_SET_COMMENT and of the comments of a scan of
   every entry; a scan's comment starts with '*' for an entry that was never
   closed, and names a type beyond the 1541's five by the listing's three
   letters. */
#define TYPE_NAME_CHARS 4 /* the longest comment, "*PRG" */

#endif
