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
    local display = addDisplay(g, "functionDisplay", setFunctionDisplayColours, i - 1, 0, displayY,
                               168, 100)
    local y = displayY + 100 + 8 + kLabelBelow
    knobGrid(g, {{"Input Offset", "In Offset"}, {"Input Scale", "In Scale"}}, 2, 0, y, 84,
             kKnobRowH, s)
    y = y + kKnobAbove + 8 + kLabelBelow
    labelledDropDown(g, "Function" .. s, "Function", 0, y, 96)
    labelledParamButton(g, "Enable" .. s, "Enable", 104, y - 2, 64)
    if display == nil then
      -- Keeps the group's size where the display will be.
      g:add(label("", 0, displayY, "left", 168, 100))
    end
    sides[#sides + 1] = g
  end
  placeGroupsInRow(sides, pad + windowEdgePad, contentTop())
end
