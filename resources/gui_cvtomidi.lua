-- CV To MIDI: per side the note settings, the controller settings and the rate; the MIDI
-- target below.

getWindowSize = getWindowSize or function() return 525, 395 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  local sides = {}
  for _, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local s = side[2]
    local g = newGroup(side[1])
    -- Controllers at the bottom, notes above.
    knobGrid(g, {{"Channel", "Chan"}, {"Send CC", "CC"}, {"CC Min", "Min"}, {"CC Max", "Max"},
                 {"Max Rate", "Rate"}}, 5, 0, kLabelBelow, 46, kKnobRowH, s)
    local y = kLabelBelow + kKnobAbove + 6
    labelledParamButton(g, "Enable" .. s, "Enable", 0, y, 80)
    labelledParamButton(g, "Enable CC" .. s, "Enable CC", 90, y, 80)
    y = y + 16 + 12 + kLabelBelow
    knobGrid(g, {{"Pitch Centre", "Centre"}, {"Pitch Slope", "Slope"},
                 {"Gate Threshold", "Thresh", "%.3f"}, {"Max Note Length", "Max Len"}}, 4, 0, y,
             57, kKnobRowH, s)
    y = y + kKnobAbove + 6 + kLabelBelow
    labelledDropDown(g, "Note On Mode" .. s, "Note On", 0, y, 72)
    labelledDropDown(g, "Note Off Mode" .. s, "Note Off", 79, y, 72)
    labelledDropDown(g, "Gate Close Msg" .. s, "Gate Close", 158, y, 72)
    labelledParamButton(g, "Enable Note" .. s, "Enable Note", 0, y + kTextFieldH + 8, 100)
    sides[#sides + 1] = g
  end
  createOSCGroup()
  local x = pad + windowEdgePad
  local _, bottom = placeGroupsInRow(sides, x, contentTop(), 8)

  -- The MIDI destination: typed, browsed or cleared.
  local y = math.min(bottom - 36, 40)
  addLabel(nil, "Target:", x + 44, y + kTextFieldH + 3, "right")
  add(propertyTextField(64100, "Enter MIDI destination", x + 48, y, 220, kTextFieldH + 4))
  add(midiBrowseButton("Browse", "Browse for MIDI target", 64100, x + 276, y, 60, 16))
  add(luaButton(function() setStringProperty(64100, "") end, "Clear", "Clear MIDI target", "push",
                x + 342, y, 50, 16))
  add(paramButton("Send To Learner", "Learner", x + 410, y, 70, 16))
end
