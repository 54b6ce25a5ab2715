#pragma once

#include <QtPlugin>

class KOVCommunication;
class QAbstractItemModel;

// Executes the lines of a six-column register program against the board. The trace window
// reaches its player only through this interface, so another player can take its place.
class KOVTracePlayerInterface
{
public:
    virtual ~KOVTracePlayerInterface() = default;

    // Executes one line; a row outside the table does nothing.
    virtual void execute(int row) = 0;
    // Executes every line, top to bottom.
    virtual void executeAll() = 0;
    virtual void setModel(QAbstractItemModel *model) = 0;
    virtual void setCommunication(KOVCommunication *communication) = 0;
    // Whether writes and modifies are read back.
    virtual void setVerify(bool verify) { this->verify = verify; }

protected:
    bool verify = false;
    QAbstractItemModel *model = nullptr;       // the program table, not owned
    KOVCommunication *communication = nullptr; // not owned
};

Q_DECLARE_INTERFACE(KOVTracePlayerInterface, "KOVTracePlayerInterface")
