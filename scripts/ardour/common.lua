-- The drive parameter of an inserted Velmora: VST3 shows it by name, LV2 by its property URI.
-- Both are set in the control's own range: raw for the LV2 property, normalised for the VST3.
driveMinimum, driveMaximum = 0.1, 1.0

function driveControl (processor)
	local automatable = processor:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local c = automatable:automation_control (parameter, false)
		if c and (c:name () == "Drive" or string.find (c:name (), ":driveKnob$")) then
			return c
		end
	end
	return nil
end

function toControlValue (control, raw)
	local lower, upper = control:lower (), control:upper ()
	local proportion = (raw - driveMinimum) / (driveMaximum - driveMinimum)
	if math.abs (lower - driveMinimum) < 1e-6 and math.abs (upper - driveMaximum) < 1e-6 then
		return raw
	end
	return lower + proportion * (upper - lower)
end

function fromControlValue (control, value)
	local lower, upper = control:lower (), control:upper ()
	if math.abs (lower - driveMinimum) < 1e-6 and math.abs (upper - driveMaximum) < 1e-6 then
		return value
	end
	return driveMinimum + (value - lower) / (upper - lower) * (driveMaximum - driveMinimum)
end
