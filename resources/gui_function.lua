-- Function: per side the transfer function, its switch, the input's and output's offset and
-- scale, and the function's curve between them.

getWindowSize = getWindowSize or function() return 400, 400 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 140)
  createOSCGroup()
  local sides = {}
  for i, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local s = side[2]
    local g = newGroup(side[1])
    knobGrid(g, {{"Output Offset", "Out Offset"}, {"Output Scale", "Out Scale"}}, 2, 0, kLabelBelow,
             84, kKnobRowH, s)
    local displayY = kLabelBelow + kKnobAbove + 8
    reserve(g, 0, displayY, 168, 100)
    local y = displayY + 100 + 8 + kLabelBelow
    knobGrid(g, {{"Input Offset", "In Offset"}, {"Input Scale", "In Scale"}}, 2, 0, y, 84,
             kKnobRowH, s)
    y = y + kKnobAbove + 8 + kLabelBelow
    labelledDropDown(g, "Function" .. s, "Function", 0, y, 96)
    labelledParamButton(g, "Enable" .. s, "Enable", 104, y - 2, 64)
    sides[#sides + 1] = g
  end
  placeGroupsInRow(sides, pad + windowEdgePad, contentTop())
  -- The curves between the input's and the output's knobs.
  for i, g in ipairs(sides) do
    local x, y = inGroup(g, 0, kLabelBelow + kKnobAbove + 8)
    addDisplay("functionDisplay", setFunctionDisplayColours, i - 1, x, y, 168, 100)
  end
end
