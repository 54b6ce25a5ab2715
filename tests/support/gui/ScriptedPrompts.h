#pragma once

#include "framework/KOVPrompts.h"

#include <QList>
#include <QStringList>

// Answers file dialogs and message boxes from queues for the fixture's lifetime and records what
// was asked. An empty file queue answers "" (cancel); an empty button queue answers the default
// button, or the first button offered.
class ScriptedPrompts
{
public:
    ScriptedPrompts();
    ~ScriptedPrompts();
    QStringList fileAnswers;
    QList<QMessageBox::StandardButton> buttonAnswers;
    QList<KOVPrompts::FileRequest> fileRequests;
    QList<KOVPrompts::Message> messages;
};
