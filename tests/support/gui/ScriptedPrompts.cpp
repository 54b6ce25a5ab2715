#include "support/gui/ScriptedPrompts.h"

ScriptedPrompts::ScriptedPrompts()
{
    KOVPrompts::Script s;
    s.file = [this](const KOVPrompts::FileRequest &request) {
        fileRequests.append(request);
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    };
    s.message = [this](const KOVPrompts::Message &m) {
        messages.append(m);
        if (!buttonAnswers.isEmpty())
            return buttonAnswers.takeFirst();
        if (m.defaultButton != QMessageBox::NoButton)
            return m.defaultButton;
        for (int b = QMessageBox::FirstButton; b <= QMessageBox::LastButton; b <<= 1)
            if (m.buttons & b)
                return static_cast<QMessageBox::StandardButton>(b);
        return QMessageBox::NoButton;
    };
    KOVPrompts::setScript(s);
}

ScriptedPrompts::~ScriptedPrompts()
{
    KOVPrompts::setScript({});
}
