-- LFO: per side the speed and its tempo settings, the shape's controls, the mix of the waveforms
-- and the resulting curve.

getWindowSize = getWindowSize or function() return 733, 360 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  local sides = {}
  for _, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local s = side[2]
    local g = newGroup(side[1])
    -- Bottom up: the mix, the curve, the shape, then speed and tempo.
    knobGrid(g, {{"Sine", "Sine"}, {"Triangle", "Triangle"}, {"Saw", "Saw"}, {"Square", "Square"},
                 {"Random", "Random"}, {"Noise", "Noise"}}, 6, 0, kLabelBelow, 57, kKnobRowH, s)
    local y = kLabelBelow + kKnobAbove + 4
    reserve(g, 0, y, 342, 28)
    y = y + 28 + 4 + kLabelBelow
    knobGrid(g, {{"Phase", "Phase"}, {"Offset", "Offset"}, {"Asymmetry", "Asym"},
                 {"Pulse Width", "PW"}, {"Smoothing", "Smooth"}, {"Swing", "Swing"}}, 6, 0, y, 57,
             kKnobRowH, s)
    y = y + kKnobAbove + 4 + kLabelBelow
    bigKnobAndTextField(g, "Speed" .. s, "Speed", 0, y)
    bigKnobAndTextField(g, "Beats" .. s, "Beats", 174, y)
    local columnTop = y + kBigKnobSize + kTextFieldH + 1 - kTextFieldH
    local columns = {
      {98, {{"Speed Multiplier", "Multiplier"}, {"Sync", "Sync"}, {"Beat Divisor", "Divisor"}},
       {"Triplet", "Triplet"}},
      {272, {{"Swing Type", "Swing Type"}, {"Input Mode", "Input Mode"}},
       {"Reset By Note", "By Note"}},
    }
    for _, column in ipairs(columns) do
      local cy = columnTop
      for _, d in ipairs(column[2]) do
        labelledDropDown(g, d[1] .. s, d[2], column[1], cy, 70)
        cy = cy - 32
      end
      labelledParamButton(g, column[3][1] .. s, column[3][2], column[1], cy - 4, 70)
    end
    sides[#sides + 1] = g
  end
  placeGroupsInRow(sides, windowEdgePad, contentTop(), 7)
  -- Each side's curve between its mix and its shape.
  for i, g in ipairs(sides) do
    local x, y = inGroup(g, 0, kLabelBelow + kKnobAbove + 4)
    addDisplay("waveformDisplay", setWaveformDisplayColours, i - 1, x, y, 342, 28)
  end
end
