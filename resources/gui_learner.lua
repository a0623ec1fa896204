-- Learner: its OSC settings (shown here), the learned mappings, the learn switch, the removal
-- and copy buttons, and the OSC target.

getWindowSize = getWindowSize or function() return 955, 300 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  local ww = getWindowSize()
  local x = pad + windowEdgePad
  local top = contentTop()

  local osc = newGroup("OSC")
  smallKnobAndTextField(osc, "OSC Port Offset", "Port Offset", 0, kLabelBelow, 56)
  labelledDropDown(osc, "Send OSC", "Send OSC", 64, kLabelBelow + kKnobAbove - kTextFieldH, 90)
  local after = placeGroupsInRow({osc}, x, top)

  -- The buttons in a column under the OSC settings, the mappings to their right.
  local y = top - kGroupTitleH - osc:height() - 26
  add(propertyButton(64130, "Learn Active", "Activate MIDI learn", "toggle", x, y, 110, 20))
  add(propertyTriggerButton(64131, "Remove", "Remove MIDI mapping", x, y - 26, 110, 18))
  add(propertyTriggerButton(64132, "Remove All", "Remove all MIDI mappings", x, y - 50, 110, 18))
  local copies = {
    {64133, "Copy long OSC path to Clipboard"}, {64134, "Copy compact OSC path to Clipboard"},
    {64135, "Copy short OSC path to Clipboard"},
  }
  -- Across the column, so that each "Copy" has room round it.
  local copyW = (after - pad - x - 8) / 3
  for i, c in ipairs(copies) do
    add(propertyTriggerButton(c[1], "Copy", c[2], x + (i - 1) * (copyW + 4), y - 80, copyW, 18))
  end

  -- The mappings from the window's edge pad up: the display writes its headings eleven lines
  -- above its bottom. The OSC target under the buttons.
  addDisplay("learnerInfoDisplay", nil, after, windowEdgePad, ww - windowEdgePad - after,
             top - 20 - windowEdgePad)
  addLabel(nil, "Target:", x, y - 104 + kTextFieldH + 3, "left")
  add(propertyTextField(64110, "Enter target address and port (e.g. 127.0.0.1:7000)", x,
                        y - 124, after - pad - x, kTextFieldH + 4))
end
