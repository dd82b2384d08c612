#pragma once

// The processed signal's linear gain after the models, by the recovery switch. The reference unit
// the models learn from has the inverse small-signal gain, so the chain is unity at low drive.
// Plain constants, without JUCE, so that the reference unit reads them from here too.
namespace ModelLevel
{
inline constexpr double singleRecovery = 0.27001;  // switch off; about -11.37 dB
inline constexpr double doubleRecovery = 0.198572; // switch on; about -14.04 dB
} // namespace ModelLevel
