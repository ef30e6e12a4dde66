// KemH264BitrateModel: the encoder's two bit-rate models, the rate a picture size and frame rate
// need for nominal and for high quality. The encoder splits its target over the layers with
// them, the plug-in reports them as its rate range and layer selection derives its thresholds
// from the nominal one.
#pragma once

#include <cstdint>

// Nominal rate in kbps for width x height pixels at frameRate pictures per second coded in
// numSLyr spatial layers; at least 50.
uint32_t KemH264BitrateModelNominal(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t numSLyr);
// High-quality rate in kbps for the same arguments; at least 110.
uint32_t KemH264BitrateModelHigh(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t numSLyr);
