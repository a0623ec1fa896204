-- The AC Encoder in a larger window with big knobs: "Channel 1" and "Channel 2".

getWindowSize = getWindowSize or function() return 603, 314 end

-- The side's controls as the AC Encoder's own layout draws them, with big knobs.
acEncoder6Side = acEncoder6Side or function(g, suffix)
  local y = kLabelBelow
  bigKnobAndTextField(g, "Min Output Level" .. suffix, "Min Level", 0, y)
  bigKnobAndTextField(g, "Max Output Level" .. suffix, "Max Level", 110, y)
  y = y + kBigKnobSize + kTextFieldH + 1 + 26
  labelledParamButton(g, "Enable" .. suffix, "Enable", 0, y - 2, 100)
  labelledDropDown(g, "Input Polarity" .. suffix, "Input Polarity", 110, y, 92)
end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  local sides = {}
  for _, side in ipairs({{"Channel 1", " L"}, {"Channel 2", " R"}}) do
    local g = newGroup(side[1])
    acEncoder6Side(g, side[2])
    sides[#sides + 1] = g
  end
  createOSCGroup()
  placeGroupsInRow(sides, pad + windowEdgePad, contentTop(), 3 * pad)
end
