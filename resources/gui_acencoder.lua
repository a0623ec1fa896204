-- AC Encoder: per side the switch, the input's polarity and the output's range.

getWindowSize = getWindowSize or function() return 510, 220 end

-- One side's controls in g; `suffix` names the side's parameters (" L", " R").
acEncoderSide = acEncoderSide or function(g, suffix)
  local colW = 80
  knobGrid(g, {{"Min Output Level", "Min Level"}, {"Max Output Level", "Max Level"}}, 2, 0,
           kLabelBelow, colW, kKnobRowH, suffix)
  local y = kLabelBelow + kKnobAbove + 26
  labelledParamButton(g, "Enable" .. suffix, "Enable", 0, y - 2, colW - 10)
  labelledDropDown(g, "Input Polarity" .. suffix, "Input Polarity", colW, y, colW - 10)
end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  local sides = {}
  for _, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local g = newGroup(side[1])
    acEncoderSide(g, side[2])
    sides[#sides + 1] = g
  end
  createOSCGroup()
  placeGroupsInRow(sides, pad + windowEdgePad, contentTop())
end
