/* The shared library's own translation unit: every entry point comes from the client core,
 * linked in whole; the version script exports the ZivraClient* names only. */
#include "ZivraClient.h"
