#pragma once

#include <QDockWidget>

class RegisterMap;

// The register commands panel as a fixed dock of the register map window.
class RegisterSettingsDock : public QDockWidget
{
    Q_OBJECT

public:
    explicit RegisterSettingsDock(RegisterMap *registerMap);
};
