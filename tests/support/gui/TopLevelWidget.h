#pragma once

#include <QApplication>
#include <QWidget>

// The first top-level widget of that type (a window or dialog the code under test opened), or null.
template <typename T>
T *topLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (T *found = qobject_cast<T *>(widget))
            return found;
    return nullptr;
}
