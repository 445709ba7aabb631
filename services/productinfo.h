#pragma once

#include <QString>

// The product's own texts, filled once by Globals::productInfo().
struct ProductInfo {
    QString productName;
    QString productVersion;
    QString copyright; // rich text; shown in the about box when set
    QString webAddress; // shown as a link in the about box when set
    // The names of the module's own settings store. Never the running application's names: inside
    // a host that runs its own toolkit application those are the host's.
    QString settingsOrganization;
    QString settingsApplication;
};
