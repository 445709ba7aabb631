#pragma once

#include <QString>

// The product's own texts, filled once by Globals::productInfo().
struct ProductInfo {
    QString productName;
    QString productVersion;
    QString copyright;  // rich text; shown in the about box when set
    QString webAddress; // shown as a link in the about box when set
    QString settingsApplication;
};
