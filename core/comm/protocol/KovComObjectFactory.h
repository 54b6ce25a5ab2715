#pragma once

#include "comm/protocol/KovComObject.h"

#include <QtGlobal>

#include <memory>

class QXmlStreamReader;

// Rebuilds protocol objects from the "telegram" elements of a trace.
namespace KovComObjectFactory {
// reader stands on a "telegram" element; the object kind is chosen by the identifier and, for
// every identifier but 0, by the name of the first child element, on whose start the reader is
// then left for the object's readXml. Returns null for identifiers and elements that describe no
// object this program rebuilds (among them the chip's register and command telegrams) and on a
// read error.
std::unique_ptr<KovComObject> create(quint8 pid, bool split, QXmlStreamReader &reader);
// Whether create can give an object for the identifier at all; lets the trace skip the others
// without reading them.
bool builds(quint8 pid);
} // namespace KovComObjectFactory
