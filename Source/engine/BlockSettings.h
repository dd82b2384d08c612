#pragma once

// The parameter values one block runs with, read once at its start, as the parameters hold them:
// dB for the trims and the output knob, a fraction for the mix, Hz for the filters, a linear
// factor (0.1 to 1) for the drive. Switches count as on when their value is not 0.
struct BlockSettings
{
    float inputTrimDb = 0.0f;
    float drive = 0.1f;
    float highPassHz = 20.0f;
    float lowPassHz = 20000.0f;
    float outputDb = 0.0f;
    float outputTrimDb = 0.0f;
    float wetFraction = 1.0f;    // the mix knob over 100: 1 is the processed signal alone
    bool power = false;          // on: the chain is bypassed
    bool ultra = true;           // on: the models run at the host rate
    bool bias = false;           // the recovery switch
    bool autoGainButton = false; // on: the output knob alone sets the output gain
};
