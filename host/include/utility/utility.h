/*
 * Supplies the name to pass to OpenLibrary for utility.library.
 */
#ifndef UTILITY_UTILITY_H
#define UTILITY_UTILITY_H

#include <exec/libraries.h>

#define UTILITYNAME "utility.library"

#endif
