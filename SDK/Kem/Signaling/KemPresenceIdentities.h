// Identity lists: a SCIP session carries the technologies of each side as protocol
// identities (a name with a version); its owner keeps them as name/value properties.
// These two conversions append one list to the other in order, each element a copy on the
// target vector's allocator.
#pragma once

#include "MediaDescription/KemProperty.h"
#include "ProtocolStack/KemProtocol.h"

// Appends {name, version} of every identity to properties as {name, value}. False, with
// properties unchanged, when either list is null. An element that cannot be copied is
// left out and the rest are still appended; the result is then false.
bool KemProtocolIdentitiesToProperties(const KemVector_KemProtocolIdentity* identities,
                                       KemVector_KemProperty* properties);
// Appends {name, value} of every property to identities as {name, version}; null lists and
// elements that cannot be copied as above.
bool KemPropertiesToProtocolIdentities(const KemVector_KemProperty* properties,
                                       KemVector_KemProtocolIdentity* identities);
