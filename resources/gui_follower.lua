-- Follower: the follower's input, filters and envelope, its pitch scaling, the outputs' weights,
-- the pitch and envelope as it follows them, and the calibration.

getWindowSize = getWindowSize or function() return 685, 360 end

createUI = createUI or function()
  local x, top = openEditorWithOSC()
  local ww = getWindowSize()

  local follower = newGroup("Follower")
  labelledDropDown(follower, "Input Source", "Input", 0, kLabelBelow + kKnobAbove - kTextFieldH,
                   64)
  -- "Highpass" and "Lowpass" take room from the short labels.
  knobGrid(follower, {{"Highpass Cutoff", "Highpass"}, {"Lowpass Cutoff", "Lowpass"},
                      {"Env Gain", "Gain"}, {"Env Attack", "Attack"}, {"Env Release", "Release"},
                      {"Env Gate", "Gate"}}, 6, 70, kLabelBelow, {56, 58, 46, 46, 52, 42}, nil,
           nil, 44)
  local pitch = newGroup("Pitch")
  labelledDropDown(pitch, "Pitch Mode", "Pitch Mode", 0, kLabelBelow + kKnobAbove - kTextFieldH,
                   64)
  labelledDropDown(pitch, "V Scale Mode", "V Scale", 0, kLabelBelow + 4, 64)
  knobGrid(pitch, {{"Volts Per Octave", "V/Oct"}, {"Hz Per Volt", "Hz/V"},
                   {"Manual V Scale", "V Scale"}, {"Zero V Coarse", "Zero V", "%.0f"},
                   {"Zero V Fine", "Fine", "%.1f"}}, 5, 70, kLabelBelow, 50)
  local leftBottom = placeGroupsInColumn({follower, pitch}, x, top, 4)
  local right = x + math.max(follower:width(), pitch:width()) + pad

  local outputs = {}
  for _, side in ipairs({{"Left Outputs", " L"}, {"Right Outputs", " R"}}) do
    local g = newGroup(side[1])
    knobGrid(g, {{"Output Pitch", "Pitch"}, {"Output Env", "Env"}, {"Smoothing", "Smooth"}}, 3, 0,
             kLabelBelow, 50, kKnobRowH, side[2])
    outputs[#outputs + 1] = g
  end
  local outputsBottom = placeGroupsInColumn(outputs, right, top, 4)

  -- What the follower hears: the envelope and pitch under the groups on the left, its numbers
  -- and the calibration on the right.
  local displayY = 34
  local displayH = leftBottom - 8 - displayY
  local half = (right - pad - x) / 2
  addDisplay("followerEnvDisplay", setFollowerEnvelopeDisplayColours, x, displayY, half - 4,
             displayH)
  addDisplay("followerPitchDisplay", setFollowerPitchDisplayColours, x + half, displayY,
             half - 4, displayH)
  local rightW = ww - windowEdgePad - right
  addDisplay("followerInfoDisplay", nil, right, outputsBottom - 28, rightW, 20)
  addDisplay("calibrationDisplay", setCalibrationDisplayColours, right, displayY + 24,
             rightW, outputsBottom - 36 - displayY - 24)
  calibrationButtons("VCLoad", {}, right, displayY)
  calibrationFileName(x, windowEdgePad + 4, 420)
end
