-- CV Input: per side the level, the decoder's mode and scaling and the smoothing; the decoder
-- settings of the Ordel hardware on a page of their own.

getWindowSize = getWindowSize or function() return 510, 220 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  local ww = getWindowSize()
  local sides = {}
  for _, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local g = newGroup(side[1])
    -- The long "Ordel Ofs" gets the widest column.
    knobGrid(g, {{"Level", "Level"}, {"Scale", "Scale"}, {"Ordel Offset", "Ordel Ofs"},
                 {"Smoothing", "Smooth"}}, 4, 0, kLabelBelow, {46, 50, 52, 60}, kKnobRowH,
             side[2], 44)
    local y = kLabelBelow + kKnobAbove + 26
    labelledDropDown(g, "Mode" .. side[2], "Mode", 0, y, 96)
    labelledParamButton(g, "Bipolar" .. side[2], "Bipolar", 114, y - 2, 80)
    sides[#sides + 1] = g
  end
  createOSCGroup()
  local top = contentTop()
  placeGroupsInRow(sides, pad + windowEdgePad, top)

  -- The Ordel page takes the place of the two sides while it is shown.
  local ordel = newGroup("Ordel", true)
  knobGrid(ordel, {{"Ordel Filter Freq", "Filter Freq"}, {"Ordel Centre", "Centre"},
                   {"Ordel Tau 1", "Tau 1"}, {"Ordel Tau 2", "Tau 2"},
                   {"Ordel Force Smooth", "Force Smooth"}}, 5, 0, kLabelBelow, 76)
  placeGroupsInRow({ordel}, pad + windowEdgePad, top)
  pageToggleButton("O", "Show/Hide Ordel Config", {ordel}, sides, ww - windowEdgePad - 14,
                   windowEdgePad + 20, 14, 120)
end
