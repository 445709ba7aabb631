#pragma once

// The byte codes of the engine's one-channel rasters, named once for every reader. They stand
// beside the solvers, the lowest layer that reads them, so that the trimap and the processing
// worker above and the solvers below compare the same values without the solvers knowing the
// editing session.

// Trimap codes: the one byte stored per pixel. The engine's own brushes and fills write only
// Missing, Background, Unknown and Foreground; the two unsampled codes come from elsewhere.
enum TrimapCode : unsigned char {
    // Unassigned: not painted yet. Takes no part in the solve; its result alpha is 0.
    kTrimap_Missing = 0,
    // Read by the solvers as background, but never taken as a background sample.
    kTrimap_BackgroundUnsampled = 49,
    // Sure background: alpha 0, and a background sample where it borders unknown pixels.
    kTrimap_Background = 50,
    // Unknown: the alpha and the foreground colour of this pixel are solved.
    kTrimap_Unknown = 128,
    // Read by the solvers as foreground, but never taken as a foreground sample.
    kTrimap_ForegroundUnsampled = 254,
    // Sure foreground: alpha full, and a foreground sample where it borders unknown pixels.
    kTrimap_Foreground = 255,
};

// Change-mask codes, in the full- and the half-resolution mask alike: what a request does with a
// pixel of its area.
enum ChangeMaskCode : unsigned char {
    // The pixel's result stays.
    kChange_Keep = 0,
    // Unchanged, but perhaps reached by the change: the region solver decides.
    kChange_Candidate = 128,
    // The pixel is solved again.
    kChange_Solve = 255,
};
