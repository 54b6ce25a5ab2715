#include "regmap/RegisterSettingsDock.h"

#include "regmap/RegisterMap.h"
#include "regmap/RegisterSettings.h"

RegisterSettingsDock::RegisterSettingsDock(RegisterMap *registerMap)
    : QDockWidget(tr("Register Commands"), registerMap)
{
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setWidget(new RegisterSettings(registerMap, this));
}
