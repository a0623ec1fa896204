-- Quantizer: per side the steps, offsets and scale, and the note it quantises to; the
-- calibration's loading and making below.

getWindowSize = getWindowSize or function() return 786, 257 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  local x = pad + windowEdgePad
  local sides = {}
  for _, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local s = side[2]
    local g = newGroup(side[1])
    -- The note's text with a keyboard strip one line above it.
    reserve(g, 0, 0, 356, 46)
    local y = 50 + kLabelBelow
    knobGrid(g, {{"Steps", "Steps"}, {"Steps Fine", "Fine", "%.3f"}, {"Offset", "Offset"},
                 {"Transpose", "Transpose"}, {"Key Offset", "Key Offset"},
                 {"Smoothing", "Smooth"}}, 6, 0, y, {54, 50, 54, 64, 70, 68}, kKnobRowH, s)
    y = y + kKnobAbove + 6 + kLabelBelow
    labelledParamButton(g, "Enable" .. s, "Enable", 0, y - 2, 56)
    labelledDropDown(g, "Mode" .. s, "Mode", 60, y, 70)
    labelledParamButton(g, "Enable Scale" .. s, "Scale", 142, y - 2, 56)
    labelledDropDown(g, "Key" .. s, "Key", 202, y, 50)
    labelledDropDown(g, "Scale" .. s, "Scale", 256, y, 100)
    sides[#sides + 1] = g
  end
  local _, bottom = placeGroupsInRow(sides, x, contentTop())
  -- The note each side quantises to, under its knobs.
  for i, g in ipairs(sides) do
    local dx, dy = inGroup(g, 0, 0)
    addDisplay("quantizerInfoDisplay", nil, dx, dy + 2, 356, 20, i - 1)
  end

  local y = bottom - 26
  local after = calibrationButtons("QuantizerLoad", {
    {64090, "Kavlan", "Create a calibration suitable for the Kavlan"},
    {64091, "Pellow", "Create a calibration suitable for the Pellow"},
  }, x, y)
  calibrationFileName(after + pad, y, 420)
end
