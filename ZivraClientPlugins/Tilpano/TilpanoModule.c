/* The plug-in library's own translation unit: the plug-in comes from TilpanoCore, linked in
 * whole; the version script exports PtcServerCreateIrpClassInstance only. */
#include "ZivraClientPlugin.h"
