#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Fields of one CSV line, quotes as RFC 4180 has them; nothing when a quote is left open. The
// separators are ASCII, so a UTF-8 line splits into UTF-8 fields.
std::optional<QList<QByteArray>> csvFields(const QByteArray &line);
