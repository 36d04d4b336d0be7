// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// A window that handles menu items by their names. The handler returns
// whether it handled the item; when it did not, the platform's default for
// the item applies (for "Quit": the application quits).
class MenuHandler
{
public:
    virtual ~MenuHandler() = default;
    virtual bool handleMenuItem(const QString& itemName) = 0;
    virtual void EnableMenuItems() {}
};
