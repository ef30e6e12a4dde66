#include "Os/KemStringContainers.h"

KEM_VECTOR_IMPLEMENT_IN(KemString, KemString, "KemVector");
KEM_UNORDERED_IMPLEMENT_IN(KemString, KemString, KemString, KemString, "KemStringContainers.h");
KEM_UNORDERED_IMPLEMENT_IN(KemString, KemString, KemVoidPtr, KemVoidPtr, "KemUnordered");
